#pragma once
// `velum create`: a new application bundle from the shell's template.
#include <string>

#include "app/CommandLine.h"

// True for a reverse-DNS identifier: two or more dot-separated labels, each a
// letter followed by letters, digits, '-' or '_'.
bool isReverseDNSIdentifier(const std::string& identifier);

// The exit status: 0 created, 1 the template is missing or a file could not
// be written, 2 the folder is not empty or the identifier is not reverse DNS.
int runCreateCommand(const CreateOptions& options);
