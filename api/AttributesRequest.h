#pragma once

#include "RequestThread.h"

// The box's "attributes" command for one entry. Files and folders send the same request and read
// different fields of its reply, each with its own signals and texts.
class AttributesRequest : public RequestThread
{
protected:
    explicit AttributesRequest(const QString &path);
};
