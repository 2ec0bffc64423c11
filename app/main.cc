/*
 * Turns the run's result into the exit status of the process.
 */
#include "app/program.h"

int main() {
  divcheck::end_program(divcheck::run_program());
}
