#pragma once

#include "RequestThread.h"

// The box's "attributes" command for one entry. Files and folders send the same request and read
// different fields of its reply, each with its own signals, texts and log lines.
class AttributesRequest : public RequestThread
{
protected:
    AttributesRequest(const QString &path, RequestReporting reporting);
};
