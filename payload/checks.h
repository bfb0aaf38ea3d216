#pragma once
// Report lines of the form "check.NAME=ok" or "check.NAME=fail (why)"; the
// failures are counted for the final "checks.failed" line.
void report_check(const char* name, bool ok, const char* why = nullptr);
int check_failures();
