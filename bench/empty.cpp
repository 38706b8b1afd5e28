// The least that starting a program costs: a static program that does
// nothing. The tiny input case is measured against it.

int main()
{
    return 0;
}
