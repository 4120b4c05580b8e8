// What the main of a test program whose requests go to the box double sets up around its tests:
// curl and the client's queued types as the client sets them up, and the box double, started
// before the tests and stopped (before curl's clean-up) after them. The test's main adds its users
// and sessions to sim() and then runs its test object.
#pragma once

#include "MetaTypes.h"

#include <boxsim/BoxSim.h>

#include <QCoreApplication>
#include <QtGlobal>

#include <curl/curl.h>

class BoxDoubleProgram
{
public:
    BoxDoubleProgram(int &argc, char **argv) : m_curl(curl_global_init(CURL_GLOBAL_ALL)), m_app(argc, argv)
    {
        QuorixPC::registerMetaTypes();
        if (!m_sim.start())
            qFatal("the box double did not start");
    }
    ~BoxDoubleProgram()
    {
        m_sim.stop();
        curl_global_cleanup();
    }
    BoxDoubleProgram(const BoxDoubleProgram &) = delete;
    BoxDoubleProgram &operator=(const BoxDoubleProgram &) = delete;

    boxsim::BoxSim &sim() { return m_sim; }

    // The cloud's requests go to the double's cloud side, trusting its certificate. The client reads
    // its settings once: call before the first request.
    void pointCloudAtDouble()
    {
        qputenv("TESSARO_CLOUD_HOST", QByteArray("127.0.0.1:") + QByteArray::number(m_sim.cloudPort()));
        qputenv("TESSARO_CA_BUNDLE", QByteArray::fromStdString(m_sim.caCertFile()));
    }

private:
    CURLcode m_curl;
    QCoreApplication m_app;
    boxsim::BoxSim m_sim;
};
