/*
 * Passes on the first three fields of /proc/loadavg as text, unparsed; a failed open also gives
 * "unknown".
 */
#include "machine_load.h"

#include <fstream>

namespace sorvel::bench {

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen))
        return "unknown";
    return one + " " + five + " " + fifteen;
}

}  // namespace sorvel::bench
