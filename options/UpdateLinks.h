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
    enum class Result { Opened, NotHttps, NoBrowser };
    // NotHttps (logged) when the address is not https; NoBrowser when the desktop has no program
    // that opens web pages.
    static Result tryOpen(const QString &address);
    static bool open(const QString &address) { return tryOpen(address) == Result::Opened; }
    // Opens the page; when that fails the user is told why in a message box over parent (title
    // "提示"), instead of nothing happening. A page that opens but does not load is the browser's
    // to report: the client cannot tell.
    static bool openOrTell(QWidget *parent, const QString &address);
    static QString noBrowserText();
};
