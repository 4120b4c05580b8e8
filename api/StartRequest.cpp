/*
 * Calls run() directly, so the request blocks the calling thread.
 */
#include "StartRequest.h"

#include "RequestThread.h"

void runRequestHere(RequestThread &request)
{
    request.run();
}
