/*
 * Builds the three Help dialogs: About, which shows the release and the web and mail links from
 * the support settings; Check Updates, which downloads the published version file when shown and
 * offers the download page when it names a newer release; and Remote Support, which opens mail,
 * starts a call or launches the remote-support program. Endpoints come from LoadSupportEndpoints.
 * About and Remote Support read them once, when built. Check Updates reads them at each showing
 * unless SetEndpoints fixed them. The update check runs after the window appears and blocks in a
 * local event loop until the download ends, fails or times out.
 */
#include "app/ui/SupportDialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ui/Logo.h"
#include "common/ToolVersion.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/OpenExternal.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"

namespace {

// Cap on the version file: 64 * 1024 = 65536 bytes. The download is aborted once more has arrived,
// and at most this much is read from the reply.
constexpr qint64 kMaxVersionFileBytes = 64 * 1024;

// Each call makes a new label, so every dialog can take one into its own layout. The right margin
// of 8 keeps the text column off the logo.
QLabel* Picture() {
    auto* label = new QLabel;
    label->setPixmap(DalkLogo(56));
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    label->setContentsMargins(0, 0, 8, 0);
    return label;
}

// The URL and the text are both HTML-escaped, so a value from the settings file such as "a&b"
// becomes "a&amp;b" and cannot break the anchor markup. A click passes the link to OpenExternal
// with a description built from the text and the link.
QLabel* LinkLabel(const QString& text, const QString& url) {
    auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setCursor(Qt::PointingHandCursor);
    QObject::connect(label, &QLabel::linkActivated, label,
                     [text](const QString& link) { OpenExternal(QUrl(link), text + " (" + link + ")"); });
    return label;
}

// For example, "x@y" becomes "mailto:x@y". Remote Support appends a query to this result.
QString MailUrl(const QString& address) { return "mailto:" + address; }

}  // namespace

// ---- About ---------------------------------------------------------------------------

TAbout::TAbout(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("TAbout");
    setWindowTitle("About..");
    // Read once here, so the links keep the settings in force when the dialog was built.
    const SupportEndpoints ep = LoadSupportEndpoints();
    Label1 = new QLabel("TQR & VJ & LN4C Drives");
    Label1->setObjectName("Label1");
    QFont big = Label1->font();
    // Scaled from the label's current size, e.g. 9 pt becomes 12.6 pt. Label2 shares the same
    // enlarged bold font.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    Label1->setFont(big);
    Label2 = new QLabel("Devuri Zevuzer");
    Label2->setObjectName("Label2");
    Label2->setFont(big);
    Label2->setStyleSheet("color: red;");
    // Replaced by FormShow whenever the program shows the dialog.
    Label3 = new QLabel("Release: 0.0.0");
    Label3->setObjectName("Label3");
    Label4 = new QLabel("Commissioning and service tool for DALK stepper and servo drives.\n"
                        "Copyright DALK. All rights reserved.");
    Label4->setObjectName("Label4");
    Label5 = LinkLabel(ep.webSite, ep.webSite);
    Label5->setObjectName("Label5");
    Label6 = LinkLabel(ep.supportMail, MailUrl(ep.supportMail));
    Label6->setObjectName("Label6");
    BitBtn1 = new QPushButton("OK");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    auto* text = new QVBoxLayout;
    for (QLabel* l : {Label1, Label2, Label3, Label4, Label5, Label6}) text->addWidget(l);
    auto* body = new QHBoxLayout;
    body->addWidget(Picture());
    body->addLayout(text, 1);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(body);
    layout->addWidget(BitBtn1, 0, Qt::AlignHCenter);
    // The dialog takes the layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TAbout::showEvent(QShowEvent* event) {
    // Only shows the program asks for refresh the release text. Spontaneous shows, which come from
    // the window system, are left alone.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

void TAbout::FormShow() { Label3->setText("Release: " + QString::fromStdString(ToolVersion())); }

// ---- Check updates -------------------------------------------------------------------

TFormCheckUpd::TFormCheckUpd(QWidget* parent) : QDialog(parent, kDialogFlags | Qt::WindowStaysOnTopHint) {
    setObjectName("TFormCheckUpd");
    setWindowTitle("Check Updates");
    QFont bold = font();
    bold.setBold(true);
    Current_Ver = new QLabel;
    Current_Ver->setObjectName("Current_Ver");
    Latest_Ver = new QLabel;
    Latest_Ver->setObjectName("Latest_Ver");
    Update_Link = new QLabel("Download Update");
    Update_Link->setObjectName("Update_Link");
    QFont link = bold;
    link.setUnderline(true);
    Update_Link->setFont(link);
    Update_Link->setStyleSheet("color: blue;");
    Update_Link->setCursor(Qt::PointingHandCursor);
    for (QLabel* l : {Current_Ver, Latest_Ver}) l->setFont(bold);
    for (QLabel* l : {Current_Ver, Latest_Ver, Update_Link}) l->setAlignment(Qt::AlignCenter);
    OKButton = new QPushButton("&OK");
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    // A plain label is clickable through a link of its own text.
    Update_Link->setText("<a href=\"#\" style=\"color: blue;\">Download Update</a>");
    Update_Link->setTextFormat(Qt::RichText);
    // The "#" target is ignored; any click on the link runs Update_LinkClick.
    connect(Update_Link, &QLabel::linkActivated, this, [this] { Update_LinkClick(); });

    auto* text = new QVBoxLayout;
    text->addWidget(Current_Ver);
    text->addWidget(Latest_Ver);
    text->addWidget(Update_Link);
    auto* body = new QHBoxLayout;
    body->addWidget(Picture());
    body->addLayout(text, 1);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(body);
    layout->addWidget(OKButton, 0, Qt::AlignHCenter);
    // Grows with the published text rather than cutting it.
    Current_Ver->setMinimumWidth(240);
    // Unlike About, the window may grow beyond its minimum but not shrink below it.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

void TFormCheckUpd::showEvent(QShowEvent* event) {
    // The check is queued with a zero delay so the dialog is painted before the blocking download
    // starts. Binding the timer to this drops the call if the dialog is destroyed first.
    QDialog::showEvent(event);
    if (!event->spontaneous()) QTimer::singleShot(0, this, &TFormCheckUpd::FormShow);
}

std::optional<QByteArray> TFormCheckUpd::Download(const QString& url) {
    // Each call uses its own manager and event loop. Redirects are followed unless they go from
    // HTTPS to HTTP.
    QNetworkAccessManager net;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = net.get(request);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Aborting finishes the reply with an error, which quits the loop. A slow server therefore
    // yields an empty result after downloadTimeoutMs, 10000 ms by default.
    connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxVersionFileBytes) reply->abort();
    });
    timer.start(downloadTimeoutMs);
    // A reply that has already finished will not emit finished again, so waiting on it would never
    // return.
    if (!reply->isFinished()) loop.exec();
    std::optional<QByteArray> data;
    // Any error, including the time-out and size aborts, leaves data empty.
    if (reply->error() == QNetworkReply::NoError) data = reply->read(kMaxVersionFileBytes);
    reply->deleteLater();
    return data;
}

void TFormCheckUpd::FormShow() {
    PromptParent boxesHere(this);  // the window stays on top: its boxes open over it
    // Reloaded at each showing so edits to the settings file count without a restart.
    if (!fixedEndpoints_) endpoints_ = LoadSupportEndpoints();
    QString latest = "???";
    Update_Link->hide();
    Latest_Ver->setStyleSheet("color: black;");
    // Only the release part of the full version is shown and compared.
    const std::string release = SplitVersion(FullToolVersion()).release;
    Current_Ver->setText("Current Version: " + QString::fromStdString(release));
    Latest_Ver->setText("Latest Version: " + latest);

    const auto data = Download(endpoints_.versionUrl);
    if (!data) {
        Ui().ShowMessage("Cannot check for updates! Check Internet connection and try again.", kTitleSystemMessage,
                         MessageIcon::Error);
    } else {
        // Kept in a private temporary file while it is read, never in the working folder.
        QTemporaryFile file;
        if (file.open() && file.write(*data) == data->size() && file.seek(0)) {
            if (auto line = PublishedVersionLine(file.readAll().toStdString())) {
                latest = QString::fromStdString(*line);
                // Only a strictly newer release turns the text red and shows the link. An equal or
                // older one leaves both as reset.
                if (IsNewerVersion(*line, release)) {
                    Latest_Ver->setStyleSheet("color: red;");
                    Update_Link->show();
                }
            }
        }
    }
    Latest_Ver->setText("Latest Version: " + latest);
}

void TFormCheckUpd::Update_LinkClick() {
    // Uses the endpoints loaded by the last FormShow, or those given to SetEndpoints.
    OpenExternal(QUrl(endpoints_.downloadPage), "the download page " + endpoints_.downloadPage);
}

// ---- Remote support ------------------------------------------------------------------

TFormRemoteSupport::TFormRemoteSupport(QWidget* parent)
    : QDialog(parent, kDialogFlags), endpoints_(LoadSupportEndpoints()) {
    setObjectName("TFormRemoteSupport");
    setWindowTitle("Remote Support");
    // The contact text is filled in from the endpoints read here. A later SetEndpoints changes
    // only the button targets, not this text.
    Label1 = new QLabel(QString("To arrange a remote support session, contact DALK technical support\n"
                                "by e-mail (%1), by telephone or by Skype (%2)\n"
                                "and agree on a date and time.")
                            .arg(endpoints_.supportMail, endpoints_.skypeAccount));
    Label1->setObjectName("Label1");
    Label2 = new QLabel("When asked by DALK technician start Telepont application and tell your ID and password.");
    Label2->setObjectName("Label2");
    Label2->setWordWrap(true);
    BitBtn2 = new QPushButton("Send Mail");
    BitBtn2->setObjectName("BitBtn2");
    BitBtn1 = new QPushButton("Call by Skype");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn3 = new QPushButton("Start Telepont");
    BitBtn3->setObjectName("BitBtn3");
    // The button numbers do not follow the layout order: BitBtn1 calls, BitBtn2 mails and BitBtn3
    // starts the program. The layout shows them as mail, call, program.
    connect(BitBtn1, &QPushButton::clicked, this, &TFormRemoteSupport::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFormRemoteSupport::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TFormRemoteSupport::BitBtn3Click);

    auto* text = new QVBoxLayout;
    text->addWidget(Label1);
    text->addWidget(Label2);
    auto* body = new QHBoxLayout;
    body->addWidget(Picture());
    body->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn3);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(body);
    layout->addLayout(buttons);
    // Never narrower than the contact text: its lines are not wrapped.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

void TFormRemoteSupport::BitBtn1Click() {
    // Builds a call URL from the configured account, followed by the "?call" query.
    OpenExternal(QUrl("skype:" + endpoints_.skypeAccount + "?call"), "Skype to call " + endpoints_.skypeAccount);
}

void TFormRemoteSupport::BitBtn2Click() {
    // The subject and body are fixed; only the address comes from the settings.
    OpenExternal(QUrl(MailUrl(endpoints_.supportMail) + "?subject=Remote Support Request&body=I need remote support."),
                 "an e-mail program to write to " + endpoints_.supportMail);
}

void TFormRemoteSupport::BitBtn3Click() {
    // A relative setting is resolved against the application's folder.
    const QString program = RemoteSupportProgramPath(endpoints_);
    const QFileInfo info(program);
    // The box names the resolved path and the settings file, so the user can put the program there
    // or change the key.
    if (!info.exists() || !info.isExecutable()) {
        Ui().ShowMessage(QString("The remote support program was not found:\n%1\n\n"
                                 "Install it there, or set its path as remoteSupportProgram in the [support] "
                                 "group of %2.")
                             .arg(program, SupportSettingsPath()),
                         kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    // Started detached, so the program keeps running after the dialog or the tool closes.
    if (!QProcess::startDetached(program, {})) {
        Ui().ShowMessage("Unable to start the remote support program:\n" + program, kTitleSystemMessage,
                         MessageIcon::Error);
        return;
    }
    // The dialog closes only after a successful start. On either failure it stays open.
    accept();
}
