#include "driver/driver.h"
#include "platform/files.h"

int main(int argc, char **argv) {
    // Before any file is opened: a closed standard descriptor would be given
    // to the first file, and the messages would be written into it.
    standard_streams_open();
    return callsift_main(argc, argv);
}
