#pragma once

#include <QSystemTrayIcon>

class QAction;
class QMenu;

// The client's notification-area icon: a tool tip with the product's name and a two-entry menu
// that opens the main window or quits. A right click opens the menu here; the main window handles
// a left click itself.
class SystemTray : public QSystemTrayIcon
{
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    void applyDpiScale(double scale);

    QMenu *menu() const { return m_menu; }
    QAction *openAction() const { return m_openAction; }
    QAction *quitAction() const { return m_quitAction; }
    // The style sheet the menu uses at a scale: the double-size one only above 1.5.
    static QString styleSheetPath(double scale);

signals:
    void showWidget();
    void trayquit();

public slots:
    void ShowMenuSlot(QSystemTrayIcon::ActivationReason reason);

private:
    static QString readStyleSheet(const QString &path);

    // Owned here rather than by a widget: a menu needs a widget parent, the icon is no widget.
    QMenu *m_menu = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_quitAction = nullptr;
};
