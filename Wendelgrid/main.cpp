/*
 * Hands the command line to WendelgridMain and returns its exit status.
 */
#include "Wendelgrid/Wendelgrid.h"

int main(int argc, char** argv) {
  return WendelgridMain(argc, argv);
}
