#pragma once

#include <QString>

// The check that both check threads run: ask the library, and for a version that is not forced
// have it download the package and verify it before anything is reported.
struct UpdateCheck
{
    enum Outcome { Nothing, Ready, Forced };
    Outcome outcome = Nothing;
    QString version;
    QString path;

    static UpdateCheck run();
};
