// symbridge-cli: the conversion of the dialog, from the command line.
#include "cli/run.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    PrepareProcessForOneRun();
    RunHooks run;
    run.leaveToProcessEnd = true;
    const int status = RunCli(args, std::cout, std::cerr, run);
    std::cout.flush();
    return status;
}
