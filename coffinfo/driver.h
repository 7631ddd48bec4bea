// driver.h: the entry routine of coffinfo.
#pragma once

int coffinfo_main(int argc, char** argv);
