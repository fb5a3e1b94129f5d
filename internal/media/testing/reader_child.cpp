// The media reader child on its own, for tests that start it as the studio would.
#include "media/reader.h"

int main() { return vantorel::media::RunMediaReader(); }
