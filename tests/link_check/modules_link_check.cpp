// Built only to link every module library whole (see CMakeLists.txt).
int main() {
  return 0;
}
