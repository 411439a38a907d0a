/*
 * Gives each test a temporary folder named after it and the process id, emptied on creation and
 * removed on destruction, plus a helper that reads a file's bytes unchanged.
 */
#pragma once
// Files of a test: a folder of its own, removed afterwards, and reading a file whole.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TestFolder {
public:
    // The process id keeps parallel test processes apart. Removing first clears whatever an
    // earlier run with the same id left behind.
    explicit TestFolder(const std::string& name)
        : dir_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    // The error_code form never throws, so a failed removal cannot escape the destructor.
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};
