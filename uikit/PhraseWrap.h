#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// WrapLines that breaks a line after a phrase rather than inside one: a phrase ends with a
// full-width comma, colon, semicolon, stop or mark, so "打开文件位置失败：没有可以打开文件夹的程序"
// reads "打开文件位置失败：" / "没有可以打开文件夹的程序" rather than "…失败：没有" / "可以打开…".
// A phrase wider than a line goes on from where the line ends and is wrapped as WrapLines does.
QStringList WrapPhrases(const QString &text, const QFont &font, int width);
