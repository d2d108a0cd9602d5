function test_memory()
  % Ten thousand calls in one session, some of them ending in errors, leave the process's
  % memory flat: every call frees what it made.
  ref = quorvan_reference();
  t = ref.times; nt = numel(t);
  o = KirvoOptions(); o.sensi = 1;
  d = KirvoData(); d.Y = ref.y{1}; d.Sigma_Y = ones(nt, 1); d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);
  bad = d; bad.Sigma_Y = zeros(nt, 1);
  adj = o; adj.sensi_meth = 2;

  badopt = o; badopt.pscale = 0.5;
  args = {t, o, adj, d, bad, badopt};

  for i = 1:1000
    one_call(i, args{:});
  end
  before = resident_kib();
  for i = 1:10000
    one_call(i, args{:});
  end
  after = resident_kib();
  printf('resident memory: %d KiB before, %d KiB after 10000 calls\n', before, after);
  check_true(after - before < 2048, 'memory grew by %d KiB over 10000 calls', after - before);
end

function one_call(i, t, o, adj, d, bad, badopt)
  % per 20 calls: 14 without sensitivities, 2 forward, 1 adjoint, 3 ending in errors
  plain = KirvoOptions();
  switch mod(i, 20)
    case {0, 1}
      s = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
    case 2
      s = Quorvan(t, [1 1 1], [1 1 1 1], adj, [], [], [], d);
    case 3
      try
        s = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], bad);
      catch
      end
    case 4
      try
        s = Quorvan(t, [1 1 1], [1 1 1 1], badopt, [], [], [], d);
      catch
      end
    case 5
      try
        s = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], struct('x0', zeros(1, 8)), d);
      catch
      end
    otherwise
      s = Quorvan(t, [1 1 1], [1 1 1 1], plain, [], [], [], d);
  end
end

function kib = resident_kib()
  status = fileread('/proc/self/status');
  tok = regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once');
  kib = str2double(tok{1});
end
