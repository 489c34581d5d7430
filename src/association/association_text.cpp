/*
 * Writes one display line, then reports and ends the process if its output has failed.
 */
#include "association/association_text.hpp"

#include "process/diagnostics.hpp"

void show_association(line_writer& display, association a) noexcept {
  display.write(a);
  if (display.output().failed()) {
    report_output_error(display.output().error());
    end_process(exit_status::file_failure);
  }
}
