#include <cstdio>

int main() {
  std::printf("sondreld %s\n", SONDREL_VERSION);
  return 0;
}
