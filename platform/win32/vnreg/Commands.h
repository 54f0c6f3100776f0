// vnreg's operations: each takes the whole command line and returns the exit code.
#pragma once

#include <vector>

#include "RegText.h"

namespace vnreg {

int Query(int argc, char** argv);
int Add(int argc, char** argv);
int Delete(int argc, char** argv);
int Copy(int argc, char** argv);
int Compare(int argc, char** argv);
int Import(int argc, char** argv);
int Export(int argc, char** argv);

// Import's writes, after its checks: every section in one registry transaction.
void ApplySections(const std::vector<vnregtext::Section>& sections);

}  // namespace vnreg
