function test_steadystate_newton()
  % Steady states at an infinite output time, against the base model's steady state in closed
  % form (the input flag stays as it was at the output time before): Newton's result stands only
  % where the run tends to it, and Newton converges in a few steps at the default tolerances in
  % every plug-in.
  warning('off', 'all');
  plugins = {@Quorvan, @Quorvan_logp, @Quorvan_o2, @Quorvan_logp_o2};

  % -- Newton on the equilibrium with amounts 3 to 7 held at 0 by the chain (unstable there:
  %    the run goes to the positive state)
  p = [0.52230659770971188 0.98701266631494788 1.4066740551200279];
  k = [0.61275587334362236 0.51032229334434442 0.8185629915510757 0.88158887087974303];
  o = KirvoOptions(); o.newton_maxsteps = 100;
  [expected, blocks] = quorvan_steady_state(p, k, true);
  check_close(expected(8), 2.69506e-4, 1e-5, 'closed form of the reproducer');
  % {plug-in, sensitivity order}
  runs = {@Quorvan, 0; @Quorvan_logp, 0; @Quorvan_logp_o2, 2};
  for tp = [0.3 0.5 0.65]
    for r = 1:rows(runs)
      [f, sensi] = runs{r, :};
      o.sensi = sensi;
      s = f([0 tp Inf]', p, k, o, [], [], struct());
      what = sprintf('%s, t = [0 %g Inf], sensi %d', func2str(f), tp, sensi);
      check_true(s.status == 0, '%s: status %d', what, s.status);
      check_close(s.x(end, 1:8), expected, 1e-6, '%s: state at t = Inf', what);
      if sensi == 2
        check_close(s.x(end, 9:32), blocks(:)', 1e-5, ...
                    '%s: sensitivity blocks at t = Inf', what);
      end
    end
  end

  % -- the same in a pre-equilibration (log10 parameters)
  k = [0.9498555538056308 1.2760083283316839 1.5460080388048447 0.36338556186871729];
  theta = [0.062846178621052212 -0.14331587969659856 -0.072010114654188603];
  o = KirvoOptions(); o.pscale = 2; o.newton_preeq = 1; o.newton_maxsteps = 1000;
  t = [0 0.1223 0.1505 0.2312 0.2866 0.2981 0.3425 0.4025]';
  for f = {@Quorvan, @Quorvan_logp}
    s = f{1}(t, theta, k, o, [], [], struct());
    what = sprintf('%s, pre-equilibration', func2str(f{1}));
    check_true(s.status == 0, '%s: status %d', what, s.status);
    % the logp variant has no input before t = 1e-9
    check_close(s.x0(:)', quorvan_steady_state(10 .^ theta, k, isequal(f{1}, @Quorvan)), 1e-6, ...
                '%s: state at t0', what);
  end

  % -- a few Newton steps in every plug-in at the default tolerances, dense and KLU, with and
  %    without sensitivities: P = [0.8 1.3 0.6] after the input has ended (x8 = P(1))
  P = [0.8 1.3 0.6]; K = [1.1 0.9 1.2 1.05];
  for r = 1:numel(plugins)
    f = plugins{r};
    for linsol = [1 9]
      for sensi = [0 1]
        o = KirvoOptions(); o.newton_maxsteps = 40; o.linsol = linsol; o.sensi = sensi;
        s = f([0 2 Inf]', P, K, o, [], [], struct());
        what = sprintf('%s, linsol %d, sensi %d', func2str(f), linsol, sensi);
        check_true(s.status == 0 && s.diagnosis.newton_status == 1, '%s: status %d, newton_status %d', ...
                   what, s.status, s.diagnosis.newton_status);
        check_true(s.diagnosis.newton_numsteps(1) <= 8, '%s: %d Newton steps', what, ...
                   s.diagnosis.newton_numsteps(1));
        check_close(s.x(end, 1:8), quorvan_steady_state(P, K, false), 1e-12, '%s: state at t = Inf', what);
      end
    end
  end

  % -- random points: Newton and the fall-back against the closed form and against a long
  %    simulation from the state at the output time before, in every plug-in, dense and KLU,
  %    with and without sensitivities. With the input on, a = p3 x1 / k4 (x1 its steady
  %    value) is drawn below 1, where the positive steady state exists and Newton may land on
  %    the one with amounts 3 to 7 at 0 instead.
  rand('seed', 20210);
  for point = 1:10
    p = 0.4 + 1.2 * rand(1, 3);
    k = 0.4 + 1.2 * rand(1, 4);
    inputOn = point <= 7;
    if inputOn
      tp = 0.05 + 0.9 * rand();
      a = 0.05 + 0.85 * rand();
      k(3) = p(3) * k(1) * k(2) * 1.237809127356943 / a;
    else
      tp = 1.5 + rand();
    end
    [expected, expectedSx] = quorvan_steady_state(p, k, inputOn);
    long = long_simulation(p, k, tp, inputOn);
    check_close(long, expected, 1e-8, 'point %d: long simulation against the closed form', point);
    for r = 1:numel(plugins)
      f = plugins{r};
      for linsol = [1 9]
        for sensi = [0 1]
          for nms = [0 100]
            o = KirvoOptions(); o.linsol = linsol; o.sensi = sensi; o.newton_maxsteps = nms;
            s = f([0 tp Inf]', p, k, o, [], [], struct());
            what = sprintf('point %d (p = %s, k = %s, t = %g), %s, linsol %d, sensi %d, newton_maxsteps %d', ...
                           point, mat2str(p, 6), mat2str(k, 6), tp, func2str(f), linsol, sensi, nms);
            check_true(s.status == 0, '%s: status %d', what, s.status);
            if s.status ~= 0
              continue;
            end
            % the fall-back stops within the tolerances of the steady state, Newton's residual
            % test leaves about as much; the long simulation is good to 1e-8
            tol = 1e-7;
            check_close(s.x(end, 1:8), expected, tol, '%s: state at t = Inf', what);
            check_close(s.x(end, 1:8), long, tol, '%s: state against the long simulation', what);
            check_true(s.diagnosis.newton_status == 2 || nms > 0, '%s: newton_status %d', what, ...
                       s.diagnosis.newton_status);
            if numel(s.x(end, :)) == 32
              check_close(s.x(end, 9:32), expectedSx(:)', 1e-4, '%s: sensitivity blocks', what);
            end
            if sensi == 1
              check_close(squeeze(s.sx(end, 1:8, :)), expectedSx, 1e-4, '%s: sx at t = Inf', what);
            end
          end
        end
      end
    end
  end
end



function x = long_simulation(p, k, tp, inputOn)
  % the base model from its state at tp, 1e4 time units on with the input flag of tp: before
  % t = 1 the input is on, so a stretch of negative times keeps it on
  o = KirvoOptions(); o.rtol = 1e-12; o.atol = 1e-20;
  s = Quorvan([0 tp]', p, k, o, [], [], struct());
  start = s.x(end, :);
  if inputOn
    t0 = -1e4; t1 = 0;
  else
    t0 = 2; t1 = 2 + 1e4;
  end
  o.tstart = t0; o.maxsteps = 1e5;
  r = Quorvan([t0; t1], p, k, o, [], [], struct('x0', start(:)));
  x = r.x(end, :);
end
