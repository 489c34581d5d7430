#include "association/association_text.hpp"

#include "process/diagnostics.hpp"

void show_association(association a) noexcept {
  static line_writer display(standard_output(), line_form::display_line);
  display.write(a);
  if (display.output().failed()) {
    report_output_error(display.output().error());
    end_process(exit_status::file_failure);
  }
}
