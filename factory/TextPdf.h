#pragma once
// A plain-text document as a PDF file: A4 pages of a bold fixed-pitch font, for the lot
// certificate printed from the command line (to a file, or handed to the print spooler).
#include <string>
#include <vector>

// Lines longer than a page is wide are wrapped; characters outside Latin-1 print as "?".
std::string TextToPdf(const std::vector<std::string>& lines, const std::string& title);

// Hands a PDF file to the system's print spooler (lp) with a job title. False with the
// reason when the spooler is missing or refuses the job.
bool PrintPdfFile(const std::string& path, const std::string& title, std::string& error);
