#pragma once

#include <QByteArray>
#include <QThread>

// Fetches one user's profile picture from the box and hands the raw image bytes to its creator.
// An empty picture means the box has none; a failed download says nothing.
class downloadUserAvatat : public QThread
{
    Q_OBJECT

public:
    explicit downloadUserAvatat(const QString &uid);
    ~downloadUserAvatat() override;

signals:
    void loadover(QByteArray picture);
    void myerror(int code, QString message);

protected:
    void run() override;

private:
    const QByteArray m_url;
};
