/*
 * Gives each test a fresh folder under the system temp directory, named from the process id and
 * the test's name, created in SetUp and removed with its contents in TearDown. Path joins names
 * onto it, Write stores raw bytes, and Read loads a file back through ReadCamFileContent,
 * recording a failure unless that returns Ok.
 */
#pragma once
// A folder of its own for each test, removed afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cam/CamFiles.h"

class CamTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("cam_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::string content;
        EXPECT_EQ(ReadCamFileContent(Path(name), content), ReadFileStatus::Ok);
        return content;
    }
    std::filesystem::path dir_;
};
