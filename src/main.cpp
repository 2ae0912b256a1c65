#include "driver/driver.h"

int main(int argc, char **argv) { return callsift_main(argc, argv); }
