#pragma once

#include <QObject>

// Process-wide broadcaster: the main window feeds it, every dialog listens. Keeps the main window
// from having to know which dialogs are open when the display scale changes or the session ends.
class MyRelaySingleton : public QObject
{
    Q_OBJECT
public:
    static MyRelaySingleton* instance();

signals:
    void OnDpiChangeSignal();
    void OnQuitSignal();

public slots:
    void OnDpiChangeSlot();
    void OnQuitSlot();

private:
    MyRelaySingleton() = default;
    Q_DISABLE_COPY(MyRelaySingleton)
};
