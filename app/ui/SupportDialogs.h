#pragma once
// The Help menu's dialogs: About, Check Updates and Remote Support.
#include <QDialog>
#include <optional>

#include "app/ui/SupportSettings.h"

class QLabel;
class QPushButton;

class TAbout : public QDialog {
    Q_OBJECT
public:
    explicit TAbout(QWidget* parent = nullptr);
    void FormShow();
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QPushButton* BitBtn1;

protected:
    void showEvent(QShowEvent* event) override;
};

class TFormCheckUpd : public QDialog {
    Q_OBJECT
public:
    explicit TFormCheckUpd(QWidget* parent = nullptr);
    // The version check: downloads the published version file and compares.
    void FormShow();
    void Update_LinkClick();
    QLabel* Current_Ver;
    QLabel* Latest_Ver;
    QLabel* Update_Link;
    QPushButton* OKButton;
    // Overrides the endpoints (tests); otherwise they are read at each showing.
    void SetEndpoints(const SupportEndpoints& endpoints) { endpoints_ = endpoints, fixedEndpoints_ = true; }
    int downloadTimeoutMs = 10000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The published file's contents, or nothing when the download failed.
    std::optional<QByteArray> Download(const QString& url);
    SupportEndpoints endpoints_;
    bool fixedEndpoints_ = false;
};

class TFormRemoteSupport : public QDialog {
    Q_OBJECT
public:
    explicit TFormRemoteSupport(QWidget* parent = nullptr);
    void BitBtn1Click();  // Call by Skype
    void BitBtn2Click();  // Send Mail
    void BitBtn3Click();  // Start Telepont
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    void SetEndpoints(const SupportEndpoints& endpoints) { endpoints_ = endpoints; }

private:
    SupportEndpoints endpoints_;
};
