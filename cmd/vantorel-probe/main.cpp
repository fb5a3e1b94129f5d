// vantorel-probe: console diagnostics for the Vantorel pad.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("usage: vantorel-probe [options]");
    return 0;
  }
  std::puts("vantorel-probe: no pad tools are built in yet");
  return 0;
}
