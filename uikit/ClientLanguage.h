#pragma once

#include <QLocale>

// Every text of the client is Chinese, whatever locale it was started under (LANG=C.UTF-8 on a
// server, en_US on a person's desktop). Qt's own texts (the file dialog's buttons, columns and
// warnings) and what Qt formats for the client's dialogs (the file dialog's dates and sizes) are
// put in the same language, so that no window mixes the two.
class ClientLanguage
{
public:
    // Once, after the application object exists and before the first window.
    static void install();

    static QLocale locale() { return QLocale(QLocale::Chinese, QLocale::China); }
};
