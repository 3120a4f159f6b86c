// The password of the encrypted seeds, known to the targets that open them.
#pragma once

static const char kSeedPassword[] = "fuzz-password";
