/*
 * Hands the arguments and the standard streams to runSsoctl and returns its exit code.
 */
#include <iostream>

#include "ssoctlApp.h"

int main(int argc, char** argv) {
  return vorn::ssoctl::runSsoctl(argc, argv, std::cout, std::cerr);
}
