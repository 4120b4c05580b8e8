// Stands in for an installer package: writes its arguments, one per line, into the file named by
// its "/LOG=" argument, so a test can see exactly what it was started with.
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    std::string log;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "/LOG=", 5) == 0)
            log = argv[i] + 5;
    }
    if (log.empty())
        return 2;
    const std::string temporary = log + ".writing";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
    }
    return std::rename(temporary.c_str(), log.c_str()) == 0 ? 0 : 1;
}
