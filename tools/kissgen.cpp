// Placeholder until the log generator lands.
int main() { return 0; }
