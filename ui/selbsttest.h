#pragma once
// The self-test: product, program folder, raw decoder and lens data, printed, stored and shown.

#include <filesystem>
#include <functional>
#include <string>

namespace quorvel {

// "Velmarsk QUORVEL 1.1", the program folder, the decoder text and the lens data's text on
// four lines, without a final line break. Fixed German, whatever the language.
std::string selbsttest_bericht(const std::filesystem::path& programm_ordner,
                               const std::string& decoder_text, const std::string& objektivdaten);

// The decoder's version from version_holen, or "NICHT VERFUEGBAR (<failure type>)" when it
// throws.
std::string decoder_text(const std::function<std::string()>& version_holen);

// Writes the report and a final line break to "selbsttest.txt" in ordner (CR LF on Windows);
// false when the file system refuses.
bool selbsttest_datei_schreiben(const std::filesystem::path& ordner, const std::string& bericht);

// Runs the self-test: report to standard output, into the program folder and, where a display
// is available, into a message box. 0 when the decoder is usable, 1 otherwise.
int selbsttest();

}  // namespace quorvel
