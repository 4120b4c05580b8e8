#pragma once

#include <QObject>
#include <QString>

// Where the account SDK's listeners deliver its answers, so that the sign-in flow can wait on
// them with or without a window. The listeners may emit from the SDK's own thread; receivers on
// the GUI thread get them queued.
class SdkAnswers : public QObject
{
    Q_OBJECT

public:
    // Process-wide, never deleted: the listeners live as long.
    static SdkAnswers *instance();

signals:
    void loginover(QString ticket);
    void loginerror(QString error);
    void logoutover();
    void logouterror(QString error);

private:
    SdkAnswers() = default;
};
