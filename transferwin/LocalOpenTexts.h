#pragma once

#include <QString>

// What the transfer and backup lists say when the desktop has no program to open a local file or
// show its folder with (no opener installed, no file manager): the cause, not silence.
struct LocalOpenTexts {
    static QString noProgramForFile() { return QStringLiteral("打开文件失败：没有可以打开此文件的程序"); }
    static QString noProgramForFolder() { return QStringLiteral("打开文件位置失败：没有可以打开文件夹的程序"); }
};
