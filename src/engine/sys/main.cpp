// Program entry point of the korvessa client.
#include "engine/sys/System.h"

int main(int argc, char** argv) {
    Sys::Main(argc, argv);
}
