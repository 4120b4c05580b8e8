#pragma once
// The backup benches' signed-in user on the box double, and the session settings the backup
// passes read to reach it.

#include "GlobalConfig.h"

#include <boxsim/BoxSim.h>

#include <QMutexLocker>

#include <string>

inline void signInBenchUser(boxsim::BoxSim &sim, const std::string &uuid)
{
    sim.addUser("bench", "pw");
    const boxsim::SimSession session = sim.signIn("bench", uuid);
    QMutexLocker lock(&g_config.mutex);
    g_config.sessionInfo.ip = QStringLiteral("127.0.0.1");
    g_config.sessionInfo.port = QString::number(sim.port());
    g_config.sessionInfo.token = QString::fromStdString(session.accessToken);
    g_config.isOnline = true;
}
