#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;

// The account SDK's own sign-in window: account and password, posted to the account server over
// verified HTTPS. It stays open on a refusal so the user can correct the input; it reports either
// one sign-in or its closing, never both.
class IdraLoginDialog : public QDialog
{
    Q_OBJECT

public:
    IdraLoginDialog(const QString &loginUrl, const QString &caBundlePath, QWidget *parent = nullptr);
    ~IdraLoginDialog() override;

    QLineEdit *accountEdit() const { return m_account; }
    QLineEdit *passwordEdit() const { return m_password; }
    QPushButton *submitButton() const { return m_submit; }
    QString errorText() const;

signals:
    void signedIn(const QString &ticket, const QString &uid, const QString &nickname);
    // The user closed the window without signing in.
    void abandoned();

public slots:
    void submit();

protected:
    void done(int result) override;

private:
    void onReply(QNetworkReply *reply);
    void showError(const QString &text);

    const QString m_loginUrl;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QLineEdit *m_account = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_error = nullptr;
    bool m_reported = false;
};
