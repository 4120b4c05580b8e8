#pragma once

#include <QString>

class QWidget;

// The web pages the About box links to, from the settings, opened in the user's browser. Only
// https addresses are opened.
class UpdateLinks
{
public:
    static QString serviceAgreement();
    static QString privacyPolicy();
    // False (and logged) when the address is not https or the browser cannot be asked.
    static bool open(const QString &address);
    // Opens the page; when that fails the user is told so ("网络连接失败", title "提示") in a
    // message box over parent, instead of nothing happening.
    static bool openOrTell(QWidget *parent, const QString &address);
};
