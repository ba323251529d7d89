# Throughput against file size, a line per tool, from the data file that
# bench/report.sh writes (a header line with the tools' names, then per size
# the bytes and each tool's MiB/s). Call: gnuplot -e "data='F'; out='P'" plot.gp
set terminal pngcairo size 1000,650 enhanced font "DejaVu Sans,11"
set output out
set title "Transfer throughput over loopback against file size"
set xlabel "file size"
set ylabel "throughput (MiB/s, from the median time)"
set logscale x 2
# Half a step of room at both ends, so that the first and last tics show.
set xrange [2896:1518500250]
set logscale y 10
set xtics ("4 KiB" 4096, "64 KiB" 65536, "1 MiB" 1048576, "16 MiB" 16777216, \
           "256 MiB" 268435456, "1 GiB" 1073741824)
set grid xtics ytics mytics
set key top left
set datafile separator "\t"
# The trio's two transfers solid, the machine's limit dotted, the other
# comparisons dashed.
set linetype 1 lc rgb "#1f4e9c" lw 2 pt 7 ps 1.2 dt solid
set linetype 2 lc rgb "#c0392b" lw 2 pt 5 ps 1.2 dt solid
set linetype 3 lc rgb "#8e44ad" lw 2 pt 3 ps 1.2 dt (2,2)
set linetype 4 lc rgb "#555555" lw 2 pt 9 ps 1.2 dt (8,4)
set linetype 5 lc rgb "#2e8b57" lw 2 pt 11 ps 1.2 dt (8,4)
set linetype 6 lc rgb "#000000" lw 2 pt 13 ps 1.2 dt (2,3)
if (!exists("columns")) columns = 7
plot for [i=2:columns] data using 1:i with linespoints lt (i - 1) title columnheader(i)
