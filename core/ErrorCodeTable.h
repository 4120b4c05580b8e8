#pragma once

#include <QString>

// One error code of the box, the cloud or libcurl and the Chinese message the user sees.
struct ErrorCodeEntry {
    int code;
    QString text;
};

// The message for a code; "请求失败" for a code the table does not know. Any thread.
QString ErrorCodeText(int code);

// The whole table in lookup order (the first matching entry wins).
const ErrorCodeEntry *ErrorCodeTable(int *count);
