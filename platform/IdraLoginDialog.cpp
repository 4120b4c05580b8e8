/*
 * Shows a sign-in window, posts the account and password as a form, and turns the JSON reply into
 * a signedIn signal or an error text. submit starts the request, onReply judges the answer, and
 * showError leaves the window open for another try. m_reported is shared by onReply, done and the
 * destructor, so that abandoned is not emitted after signedIn or a second time.
 */
#include "IdraLoginDialog.h"
#include "StrictJson.h"

#include <QFormLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSslConfiguration>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

constexpr int kUnknownAccount = -41001;
constexpr int kWrongPassword = -41002;
constexpr int kRequestLimitMs = 15000;

QSslConfiguration verifyingConfiguration(const QString &caBundlePath)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The bundle is added to the default certificate authorities and does not replace them; an
    // empty path leaves the defaults alone.
    if (!caBundlePath.isEmpty())
        config.addCaCertificates(caBundlePath);
    return config;
}

} // namespace

IdraLoginDialog::IdraLoginDialog(const QString &loginUrl, const QString &caBundlePath, QWidget *parent)
    : QDialog(parent), m_loginUrl(loginUrl), m_network(new QNetworkAccessManager(this))
{
    setWindowTitle(tr("Quorix 账号登录"));
    setObjectName(QStringLiteral("IdraLoginDialog"));
    // The dialog deletes itself once closed, so create it with new and take the outcome from its
    // signals.
    setAttribute(Qt::WA_DeleteOnClose);

    m_account = new QLineEdit(this);
    m_account->setObjectName(QStringLiteral("account"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_submit = new QPushButton(tr("登录"), this);
    m_submit->setObjectName(QStringLiteral("submit"));
    m_submit->setDefault(true);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setStyleSheet(QStringLiteral("color: rgb(255, 42, 42);"));

    auto *form = new QFormLayout;
    form->addRow(tr("账号"), m_account);
    form->addRow(tr("密码"), m_password);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_error);
    layout->addWidget(m_submit, 0, Qt::AlignRight);
    setMinimumWidth(320);

    m_network->setStrictTransportSecurityEnabled(false);
    connect(m_submit, &QPushButton::clicked, this, &IdraLoginDialog::submit);
    // Kept for every request this window makes.
    setProperty("caBundle", caBundlePath);
}

IdraLoginDialog::~IdraLoginDialog()
{
    // Aborting emits finished, which can run onReply at once. It has to happen in this body, while
    // the label and fields that onReply touches still exist.
    if (m_reply)
        m_reply->abort();
    // Destroyed without being closed (the program ends): the waiting sign-in still gets its answer.
    if (!m_reported) {
        m_reported = true;
        emit abandoned();
    }
}

QString IdraLoginDialog::errorText() const
{
    return m_error->text();
}

void IdraLoginDialog::submit()
{
    if (m_reply)
        return;
    // Blanks around the account are dropped, but those in the password count: a password of one
    // space is sent.
    if (m_account->text().trimmed().isEmpty() || m_password->text().isEmpty()) {
        showError(tr("请输入账号和密码"));
        return;
    }
    QNetworkRequest request{QUrl(m_loginUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(verifyingConfiguration(property("caBundle").toString()));
    // A transfer that stalls for 15 seconds is aborted and still ends in onReply, which enables
    // the button again.
    request.setTransferTimeout(kRequestLimitMs);
    // Percent-encoded form values: an account name can never add a field.
    const QByteArray body = "account=" + QUrl::toPercentEncoding(m_account->text().trimmed())
                            + "&password=" + QUrl::toPercentEncoding(m_password->text());
    m_error->clear();
    m_submit->setEnabled(false);
    m_reply = m_network->post(request, body);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReply(reply); });
}

void IdraLoginDialog::onReply(QNetworkReply *reply)
{
    // Deleted later because the reply is still emitting the signal that led here.
    reply->deleteLater();
    m_submit->setEnabled(true);
    const QByteArray body = reply->readAll();
    const QJsonDocument doc = StrictJson::parse(body);
    // The body is judged before the network error, so an HTTP error status that carries a JSON
    // object still gets its specific message below. The error only picks the text when no object
    // came.
    if (!doc.isObject()) {
        showError(reply->error() == QNetworkReply::NoError ? tr("账号服务器的回复无法识别")
                                                           : tr("无法连接账号服务器，请检查网络"));
        return;
    }
    const QJsonObject root = doc.object();
    // Only a JSON true counts as success; a missing result or the number 1 is taken as a refusal.
    if (!root.value(QStringLiteral("result")).toBool(false)) {
        // A missing or non-numeric code becomes 0 and ends in the general message.
        const int code = root.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt();
        if (code == kUnknownAccount)
            showError(tr("账号不存在"));
        else if (code == kWrongPassword)
            showError(tr("密码错误"));
        else
            showError(tr("登录失败，请稍后重试"));
        return;
    }
    const QJsonObject data = root.value(QStringLiteral("data")).toObject();
    const QString ticket = data.value(QStringLiteral("ticket")).toString();
    // The ticket is required, while a missing uid or nickname is passed on as an empty string.
    if (ticket.isEmpty()) {
        showError(tr("账号服务器的回复无法识别"));
        return;
    }
    // Set before accept(), which calls done(); otherwise done() would emit abandoned after a
    // successful sign-in.
    m_reported = true;
    emit signedIn(ticket, data.value(QStringLiteral("uid")).toString(),
                  data.value(QStringLiteral("nickname")).toString());
    accept();
}

void IdraLoginDialog::showError(const QString &text)
{
    m_error->setText(text);
    // The password must be typed again after an error, while the account stays.
    m_password->clear();
}

void IdraLoginDialog::done(int result)
{
    // Accepting, rejecting and closing the window all pass through here, so a user who gives up is
    // reported once.
    if (!m_reported) {
        m_reported = true;
        emit abandoned();
    }
    QDialog::done(result);
}
