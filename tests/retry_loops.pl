#!/usr/bin/perl
# The retry loops that the documents give a user, as written there.
#
#   perl tests/retry_loops.pl sh DOCUMENT   prints the document's sh loop (its
#                                           code block that runs tugline), for
#                                           a test that runs it with sh
#   perl tests/retry_loops.pl check SOURCE_DIR
#                                           reads the cmd and PowerShell loops
#                                           of tugline(1) and the Windows
#                                           README.txt against the exit codes
#
# Neither cmd nor PowerShell runs here, so `check` reads their loops step by
# step for a row of exit codes that tugline.exe gives one after another: they
# must run it again after 2 and -1 (255), a sleep before each new try, stop
# after 0 and after 1, and end with that code. A line of a form that it does
# not know fails the check, so that a changed loop is read again.
use strict;
use warnings;

# The code blocks of a document, each a string of lines: the .nf/.fi blocks of
# a man page (its escapes undone), the indented blocks of a text or Markdown
# file (the indent taken off).
sub Blocks {
    my ($path) = @_;
    open my $in, '<', $path or die "$path: $!\n";
    my @lines = <$in>;
    close $in;
    s/\r?\n$// for @lines;
    my (@blocks, $block);
    if ($path =~ /\.\d$/) {
        for (@lines) {
            if (/^\.nf$/) { $block = ''; next; }
            if (/^\.fi$/) { push @blocks, $block if defined $block; undef $block; next; }
            next unless defined $block;
            my $line = $_;
            $line =~ s/\\\(aq/'/g;
            $line =~ s/\\-/-/g;
            $line =~ s/\\&//g;
            $line =~ s/\\e/\0/g;
            die "$path: an escape that this reader does not know: $line\n" if $line =~ /\\/;
            $line =~ s/\0/\\/g;
            $block .= "$line\n";
        }
        return @blocks;
    }
    # A block: lines indented by four blanks or more, up to a line that is not.
    my $indent;
    for (@lines, '') {
        if (/^( {4,})\S/) {
            $indent //= length $1;
            $block .= substr($_, $indent) . "\n";
            next;
        }
        push @blocks, $block if defined $block;
        undef $block;
        undef $indent;
    }
    return @blocks;
}

sub Kind {
    my ($block) = @_;
    return 'sh' if $block =~ /\btugline < answers\b/;
    return 'cmd' if $block =~ /^:\w+\n/ && $block =~ /tugline\.exe < answers\.txt/;
    return 'ps' if $block =~ /^do \{\n/;
    return '';
}

sub Loops {
    my ($path, $kind) = @_;
    return grep { Kind($_) eq $kind } Blocks($path);
}

# A cmd comparison: equ neq lss leq gtr geq.
my %cmdOps = (equ => '==', neq => '!=', lss => '<', leq => '<=', gtr => '>', geq => '>=');

# Runs a cmd loop for the codes; returns (end code, runs, sleeps).
sub ReadCmd {
    my ($loop, @codes) = @_;
    my @lines = split /\n/, $loop;
    my (%vars, %labels, $runs, $sleeps);
    ($runs, $sleeps) = (0, 0);
    for my $i (0 .. $#lines) { $labels{lc $1} = $i if $lines[$i] =~ /^:(\w+)$/; }
    my $level = 0;
    my $at = 0;
    my $value = sub {
        my ($word) = @_;
        return $level if lc $word eq '%errorlevel%';
        return $vars{lc $1} // die "cmd: %$1% is not set\n" if $word =~ /^%(\w+)%$/;
        return $word if $word =~ /^-?\d+$/;
        die "cmd: a value that this reader does not know: $word\n";
    };
    my $command;
    $command = sub {
        my ($text) = @_;
        $text =~ s/^\s+|\s+$//g;
        if ($text =~ /^\((.*)\)$/) {
            for my $part (split /\s*&\s*/, $1) {
                my $jump = $command->($part);
                return $jump if defined $jump;
            }
            return undef;
        }
        while ($text =~ /^if\s+(\S+)\s+(\w+)\s+(\S+)\s+(.*)$/i) {
            my ($left, $op, $right, $rest) = ($1, lc $2, $3, $4);
            my $perl = $cmdOps{$op} // die "cmd: a comparison that this reader does not know: $op\n";
            return undef unless eval($value->($left) . " $perl " . $value->($right));
            $text = $rest;
        }
        return $command->($text) if $text =~ /^\(/;
        if ($text eq 'tugline.exe < answers.txt') {
            die "cmd: runs tugline.exe again after it ended with $level\n" unless @codes;
            $level = shift @codes;
            $runs++;
            return undef;
        }
        if ($text =~ /^set (\w+)=(\S+)$/i) { $vars{lc $1} = $value->($2); return undef; }
        if ($text =~ /^timeout \/t 1 \/nobreak >nul$/i) { $sleeps++; return undef; }
        if ($text =~ /^goto :eof$/i) { return ['end', $level]; }
        if ($text =~ /^goto (\w+)$/i) { return ['goto', $labels{lc $1} // die "cmd: no label $1\n"]; }
        if ($text =~ /^exit \/b (\S+)$/i) { return ['end', $value->($1)]; }
        die "cmd: a line that this reader does not know: $text\n";
    };
    for (my $steps = 0; $steps < 1000; ++$steps) {
        return ($level, $runs, $sleeps) if $at > $#lines;
        my $line = $lines[$at++];
        next if $line =~ /^:\w+$/;
        my $jump = $command->($line);
        next unless defined $jump;
        return ($jump->[1], $runs, $sleeps) if $jump->[0] eq 'end';
        $at = $jump->[1];
    }
    die "cmd: the loop did not end\n";
}

# A PowerShell condition: $name -op N, joined by -and and -or.
sub PsCondition {
    my ($text, $vars) = @_;
    my %ops = (eq => '==', ne => '!=', lt => '<', le => '<=', gt => '>', ge => '>=');
    my $perl = $text;
    $perl =~ s{\$(\w+)\s+-(eq|ne|lt|le|gt|ge)\s+(-?\d+)}{
        my $v = $vars->{lc $1} // die "ps: \$$1 is not set\n";
        "($v $ops{$2} $3)"
    }ge;
    $perl =~ s/\s-and\s/ && /g;
    $perl =~ s/\s-or\s/ || /g;
    die "ps: a condition that this reader does not know: $text\n" unless $perl =~ /^[\d\s()<>=!&|-]+$/;
    return eval $perl;
}

# Runs a PowerShell loop for the codes; returns (end code, runs, sleeps).
sub ReadPs {
    my ($loop, @codes) = @_;
    my @lines = map { s/^\s+|\s+$//gr } split /\n/, $loop;
    die "ps: no do { ... } while (...) loop\n" unless $lines[0] eq 'do {';
    my ($close) = grep { $lines[$_] =~ /^\} while \((.*)\)$/ } 0 .. $#lines;
    die "ps: the loop has no end\n" unless defined $close;
    my ($until) = $lines[$close] =~ /^\} while \((.*)\)$/;
    my %vars;
    my ($runs, $sleeps) = (0, 0);
    my $last;
    for (my $steps = 0;; ++$steps) {
        die "ps: the loop did not end\n" if $steps > 1000;
        for my $line (@lines[1 .. $close - 1]) {
            if ($line eq 'cmd /c "tugline.exe < answers.txt"') {
                die "ps: runs tugline.exe again after it ended with $last\n" unless @codes;
                $last = $vars{lastexitcode} = shift @codes;
                $runs++;
            } elsif ($line =~ /^\$(\w+) = \$(\w+)$/) {
                $vars{lc $1} = $vars{lc $2} // die "ps: \$$2 is not set\n";
            } elsif ($line =~ /^if \((.*)\) \{ Start-Sleep -Seconds 1 \}$/) {
                $sleeps++ if PsCondition($1, \%vars);
            } else {
                die "ps: a line that this reader does not know: $line\n";
            }
        }
        last unless PsCondition($until, \%vars);
    }
    my @after = @lines[$close + 1 .. $#lines];
    die "ps: the script does not end with tugline.exe's code\n" unless @after == 1 && $after[0] =~ /^exit \$(\w+)$/;
    return ($vars{lc $1} // die("ps: \$$1 is not set\n"), $runs, $sleeps);
}

# Rows of exit codes that tugline.exe gives one after another (Windows shows
# 255 as -1); the loop must stop at the first 0 or 1.
my @rows = ([0], [1], [2, 0], [-1, 0], [2, -1, 1], [-1, 2, -1, 2, 0], [2, 1]);

sub Check {
    my ($source) = @_;
    my $failures = 0;
    my @documents = ("$source/docs/man/tugline.1", "$source/docs/windows/README.txt");
    my %readers = (cmd => \&ReadCmd, ps => \&ReadPs);
    for my $document (@documents) {
        for my $kind ('cmd', 'ps') {
            my @loops = Loops($document, $kind);
            if (@loops != 1) {
                print "not ok: $document holds " . scalar(@loops) . " $kind loops, not 1\n";
                $failures++;
                next;
            }
            for my $row (@rows) {
                my ($stop) = grep { $row->[$_] == 0 || $row->[$_] == 1 } 0 .. $#$row;
                my @want = ($row->[$stop], $stop + 1, $stop);
                my @got = eval { $readers{$kind}->($loops[0], @$row) };
                my $label = "$document, $kind loop, codes @$row";
                if ($@) {
                    print "not ok: $label: $@";
                    $failures++;
                } elsif ("@got" ne "@want") {
                    print "not ok: $label: ends with $got[0] after $got[1] runs and $got[2] sleeps, "
                        . "not $want[0] after $want[1] and $want[2]\n";
                    $failures++;
                } else {
                    print "ok: $label\n";
                }
            }
        }
    }
    for my $document ("$source/README.md", "$source/docs/man/tugline.1") {
        my $count = () = Loops($document, 'sh');
        next if $count == 1;
        print "not ok: $document holds $count sh loops, not 1\n";
        $failures++;
    }
    return $failures;
}

my ($command, $path) = @ARGV;
die "usage: $0 sh DOCUMENT | check SOURCE_DIR\n" unless defined $path;
if ($command eq 'sh') {
    my @loops = Loops($path, 'sh');
    die "$path: " . scalar(@loops) . " sh loops, not 1\n" unless @loops == 1;
    print $loops[0];
    exit 0;
}
die "usage: $0 sh DOCUMENT | check SOURCE_DIR\n" unless $command eq 'check';
exit(Check($path) ? 1 : 0);
