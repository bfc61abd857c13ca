// The process's entry point: everything else lives in torvatool_core.
#include "torvatool/process.h"

int main(int argc, char** argv) {
  return torvatool::runProcess(argc, argv);
}
