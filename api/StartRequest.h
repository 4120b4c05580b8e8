#pragma once

#include <QObject>
#include <QThread>

#include <utility>

class RequestThread;

namespace StartRequestDetail {

template <class Request, class Receiver>
void wire(Request *, const Receiver *)
{
}

template <class Request, class Receiver, class Signal, class Handler, class... Rest>
void wire(Request *request, const Receiver *receiver, Signal signal, Handler handler, Rest &&...rest)
{
    QObject::connect(request, signal, receiver, std::move(handler));
    wire(request, receiver, std::forward<Rest>(rest)...);
}

} // namespace StartRequestDetail

// Starts a request (an object that runs once on a thread of its own and reports by its signals)
// and wires its outcome to a receiver, in one call. After the receiver come pairs of one of the
// request's signals and what takes it: a slot of the receiver, or a function run on the
// receiver's thread. The request deletes itself once its run() has returned; the connections go
// with the receiver when it goes first.
//
//     startRequest(new GetSpaceThread, this, &GetSpaceThread::myfinished, &LeftWidget::showSpace,
//                  &GetSpaceThread::myerror, &LeftWidget::showSpaceError);
//
// A caller that waits for the outcome passes its NestedWait's context() as the receiver and runs
// the wait afterwards.
template <class Request, class Receiver, class... Wiring>
Request *startRequest(Request *request, const Receiver *receiver, Wiring &&...wiring)
{
    static_assert(sizeof...(Wiring) % 2 == 0, "each signal needs what takes it");
    StartRequestDetail::wire(request, receiver, std::forward<Wiring>(wiring)...);
    QObject::connect(request, &QThread::finished, request, &QObject::deleteLater);
    request->start();
    return request;
}

// Runs a request to its end on the calling thread and returns then: for a worker thread that
// needs the answer before its next step and may block meanwhile (never the GUI thread). The
// request's signals reach receivers on this thread at once; the caller owns the request.
void runRequestHere(RequestThread &request);
