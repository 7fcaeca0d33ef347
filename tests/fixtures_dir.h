#pragma once
// The folder of tests/fixtures, defined in one generated object of the build (VORLAN_FIXTURES_DIR).
extern const char* const vorlan_fixtures_dir;
