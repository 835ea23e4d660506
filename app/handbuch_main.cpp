// Writes the manual page in the language given ("de" or "en") to standard output; the build
// calls it for the package.

#include "app/handbuch.h"
#include "texte/texte.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  quorvel::set_sprache(argc > 1 ? std::string_view(argv[1]) : std::string_view("en"));
  std::cout << quorvel::handbuch();
  return std::cout ? 0 : 1;
}
