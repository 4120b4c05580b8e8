#pragma once

#include "CurlHandles.h"

#include <boxsim/RequestRecord.h>

#include <string>
#include <vector>

// The least a client can do to make a request the box or the cloud has seen: the same method,
// target, body and the header lines the client wrote itself, sent with plain blocking libcurl on
// the calling thread over a connection of its own, verified with the same CA bundle. No thread, no
// event loop, no reading of the reply beyond its status. The connections close when the caller
// says, after its clock has stopped, as the client closes its own after handing the reply on.
class CurlReplay
{
public:
    struct Request {
        std::string url;
        std::string method;
        std::vector<std::string> headerLines;
        std::string body;
        int status = 0;  // what the double answered the client
    };

    // cloudOrigin and boxOrigin: scheme, host and port the client used for each server.
    CurlReplay(std::string cloudOrigin, std::string boxOrigin, std::string caBundle);

    // The client's request as the double logged it; false for one of a server this replay does
    // not know or one whose target was not logged.
    bool fromRecord(const boxsim::RequestRecord &record, Request &request) const;

    // Sends it once; true when it completed with the status the client got. Its connection (and
    // the header list its handle points at) stays until closeConnections().
    bool send(const Request &request);
    void closeConnections();

private:
    std::vector<tessaro::transfers::CurlEasy> m_open;
    std::vector<tessaro::transfers::CurlSlist> m_headerLists;
    const std::string m_cloudOrigin;
    const std::string m_boxOrigin;
    const std::string m_caBundle;
};
