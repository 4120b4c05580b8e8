#pragma once

#include <QString>

// The web pages the About box links to, from the settings, opened in the user's browser. Only
// https addresses are opened.
class UpdateLinks
{
public:
    static QString serviceAgreement();
    static QString privacyPolicy();
    // False (and logged) when the address is not https or the browser cannot be asked.
    static bool open(const QString &address);
};
