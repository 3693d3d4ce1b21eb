#pragma once

/// The program: parses the options, prints the usage text without --in, else runs the reconstruction of
/// the input file. An exception that reaches this level ends the run with an "[ERROR]" that names the
/// stage and the input file (after the exception's own report for an Orvel::Exception), exit status 1;
/// a run that ends normally, and the usage path, give 0. A closed standard output does not end the run.
int WendelgridMain(int argc, char** argv);
