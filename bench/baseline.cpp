// The straightforward program that charsearch is measured against: one
// stream extraction per character, one flush per line.

#include <cstddef>
#include <iostream>

int main()
{
    int count = 0;
    std::cin >> count;
    char* sequence = new char[static_cast<std::size_t>(count > 0 ? count : 0)];
    for (int i = 0; i < count; ++i) {
        std::cin >> sequence[i];
    }
    int not_found = 1;
    std::cout << "enter the character you want to look for ... " << std::endl;
    char target = 0;
    std::cin >> target;
    for (int i = 0; i < count; ++i) {
        if (sequence[i] == target) {
            std::cout << "the index is " << i << std::endl;
            not_found = 0;
        }
    }
    if (not_found == 1) {
        std::cout << "Not found!" << std::endl;
    }
    delete[] sequence;
    return 0;
}
