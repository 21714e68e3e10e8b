#include "startup.h"

int main() { orvane::run(); }
