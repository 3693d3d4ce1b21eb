#pragma once

/// The program: parses the options, prints the usage text without --in, else runs the reconstruction of
/// the input file. An Orvel::Exception or a number-conversion failure that reaches this level is written
/// to standard error and gives exit status 1; a run that ends normally, and the usage path, give 0.
int WendelgridMain(int argc, char** argv);
