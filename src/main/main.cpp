// Entry point: start-up lives in main/startup.cpp once the shell lands.
int main() { return 0; }
