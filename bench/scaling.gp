# Draws the scaling charts from the data trv_bench writes (--curves): one PNG per
# chart, cost per item over the number of items. Run by scripts/bench.sh:
#   gnuplot -e "data='bench/scaling.tsv'; out='bench/'" bench/scaling.gp
# Columns, in the order the benchmarks register their lines: 1 size; 2-3 discovery
# (tracker, naive); 4-6 destruction (tracker, naive, untracked); 7-9 intake (reload,
# first load, naive); 10-11 matched (counting, naive).
set terminal pngcairo size 900,540 enhanced font "DejaVu Sans,11"
set datafile separator "\t"
set datafile missing "-"
set key top left box opaque
set grid ytics lc rgb "#dddddd"
set xlabel "widgets watched"
set xtics ("1,000" 1000, "2,000" 2000, "5,000" 5000, "10,000" 10000, "20,000" 20000, "50,000" 50000)
set logscale x
set xrange [800:60000]
set yrange [0:*]
set style line 1 lc rgb "#0072b2" lw 2.5 pt 7 ps 1.2
set style line 2 lc rgb "#d55e00" lw 2 pt 5 ps 1.1 dt 2
set style line 3 lc rgb "#777777" lw 2 pt 9 ps 1.1 dt 3
us(c) = column(c) * 1e6

set output out."scaling-discovery.png"
set title "Discovery: cost per widget shown, by widgets already watched"
set ylabel "microseconds per widget"
plot data using 1:(us(2)) with linespoints ls 1 title columnhead(2), \
     ''   using 1:(us(3)) with linespoints ls 2 title columnhead(3)

set output out."scaling-destruction.png"
set title "Destruction: cost per widget destroyed, by widgets watched"
plot data using 1:(us(4)) with linespoints ls 1 title columnhead(4), \
     ''   using 1:(us(5)) with linespoints ls 2 title columnhead(5), \
     ''   using 1:(us(6)) with linespoints ls 3 title columnhead(6)

# The naive forms of the last two charts cost hundreds of times more: a logarithmic scale.
set logscale y
set yrange [*:*]
set key center right
set format y "%g"

set output out."scaling-intake.png"
set title "loadMessages: cost per policy, by policies in the inbox (log scale)"
set ylabel "microseconds per policy"
set xlabel "policies"
plot data using 1:(us(7)) with linespoints ls 1 title columnhead(7), \
     ''   using 1:(us(8)) with linespoints ls 3 title columnhead(8), \
     ''   using 1:(us(9)) with linespoints ls 2 title columnhead(9)

set output out."scaling-matched.png"
set title "Matched operation (counting): cost per message in the store, all of its fncode (log scale)"
set ylabel "microseconds per stored message"
set xlabel "messages in the store"
plot data using 1:(us(10)) with linespoints ls 1 title columnhead(10), \
     ''   using 1:(us(11)) with linespoints ls 2 title columnhead(11)
